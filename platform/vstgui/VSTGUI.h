#ifndef VKR_PLATFORM_VSTGUI_VSTGUI_H
#define VKR_PLATFORM_VSTGUI_VSTGUI_H

// The whole GUI kit: reference-counted views drawn with cairo, a frame that shows them in an
// X11 child window or offscreen, and the controls an editor builds its window from.

#include "vstgui/CAnimKnob.h"
#include "vstgui/CBaseObject.h"
#include "vstgui/CBitmap.h"
#include "vstgui/CControl.h"
#include "vstgui/CControlListener.h"
#include "vstgui/CDrawContext.h"
#include "vstgui/CFrame.h"
#include "vstgui/CHorizontalSwitch.h"
#include "vstgui/COnOffButton.h"
#include "vstgui/CPoint.h"
#include "vstgui/CRect.h"
#include "vstgui/CVerticalSwitch.h"
#include "vstgui/CView.h"
#include "vstgui/CViewContainer.h"
#include "vstgui/ResourceLookup.h"
#include "vstgui/VSTGUIEditorInterface.h"

#endif
