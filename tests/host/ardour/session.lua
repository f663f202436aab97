-- Loads a VST or LV2 plug-in into a headless Ardour session and exercises it.
-- arguments: session folder, plug-in name (an LV2 plug-in's may be its URI), expected
--            parameters, settings for the comparison (both "Name=value" lists separated by
--            commas), plug-in type ("LXVST", the default, or "LV2")
-- The track runs: tone generator, plug-in, meter. Prints the meter's last one-second RMS of
-- each channel as "RMS <left> <right>" and "RESULT ok" at the end; any failure prints
-- "FAIL: <why>" and exits with status 1.
--
-- Why a meter in the track and not an export or a recording: Ardour 7.3's export crashes
-- now and then when it tears its graph down after the export (also without any plug-in),
-- and port connections made from the Lua thread now and then garble the client's
-- connection to the JACK server.

local session_dir, plugin_name, expected_text, settings_text = arg[1], arg[2], arg[3], arg[4]
local plugin_type = arg[5] or "LXVST"

local function fail (why)
	print ("FAIL: " .. why)
	io.stdout:flush ()
	os.exit (1)
end

local function parse (text)
	local list = {}
	for item in string.gmatch (text or "", "[^,]+") do
		local name, value = string.match (item, "^%s*(.-)%s*=%s*(.-)%s*$")
		if not name or name == "" or not tonumber (value) then fail ("bad Name=value item '" .. item .. "'") end
		list[#list + 1] = { name = name, value = tonumber (value) }
	end
	return list
end

local function near (a, b) return math.abs (a - b) <= 1e-6 end

local expected = parse (expected_text)
local settings = parse (settings_text)

-- The JACK server is the runner's (JACK_DEFAULT_SERVER); it is never started from here.
if not AudioEngine:set_backend ("JACK", "", "") then fail ("no JACK backend") end
if AudioEngine:start () ~= 0 or not AudioEngine:running () then fail ("the audio engine does not start") end

local s = create_session (session_dir, "vkr", 48000)
if not s then fail ("cannot create a session") end
if s:nominal_sample_rate () ~= 48000 or s:get_block_size () ~= 512 then
	fail ("engine runs at " .. s:nominal_sample_rate () .. " Hz in blocks of " .. s:get_block_size ())
end

local tracks = s:new_audio_track (2, 2, nil, 1, "Plug-in", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true)
if tracks:size () ~= 1 then fail ("cannot create an audio track") end
local track = tracks:front ()

-- The track's input is silent on the dummy driver; a tone generator in front of the
-- plug-in gives it audio.
local tone = ARDOUR.LuaAPI.new_luaproc (s, "vkr test tone")
if tone:isnil () then fail ("the tone generator script is not found") end
if track:add_processor_by_index (tone, 0, nil, true) ~= 0 then fail ("cannot add the tone generator") end

-- Ardour finds a VST plug-in on LXVST_PATH, but only through the scanner's cache, and an LV2
-- plug-in on LV2_PATH. (The runner tells from this line whether a failure came before the
-- plug-in was loaded.)
print ("LOADING " .. plugin_name)
io.stdout:flush ()
local proc = ARDOUR.LuaAPI.new_plugin (s, plugin_name, ARDOUR.PluginType[plugin_type], "")
if proc:isnil () then fail ("Ardour does not know the " .. plugin_type .. " plug-in '" .. plugin_name .. "'") end
if track:add_processor_by_index (proc, 1, nil, true) ~= 0 then fail ("cannot add the plug-in to the track") end
local plugin = proc:to_insert ():plugin (0)
if not proc:active () then fail ("the plug-in is not active") end

local meter = ARDOUR.LuaAPI.new_luaproc (s, "vkr test meter")
if meter:isnil () then fail ("the meter script is not found") end
if track:add_processor_by_index (meter, 2, nil, true) ~= 0 then fail ("cannot add the meter") end

-- Names and starting values. Parameter i is the i-th control input (an LV2 plug-in's other
-- ports count as parameters too, a VST plug-in has only control inputs).
local ids = {}
for id = 0, plugin:parameter_count () - 1 do
	if plugin:parameter_is_control (id) and plugin:parameter_is_input (id) then ids[#ids + 1] = id end
end
local count = #ids
if count ~= #expected then fail (count .. " parameters, expected " .. #expected) end
local index = {}
for i = 0, count - 1 do
	local name = plugin:parameter_label (ids[i + 1])
	local value = ARDOUR.LuaAPI.get_processor_param (proc, i, true)
	print (string.format ("parameter %d %s %.9g", i, name, value))
	if name ~= expected[i + 1].name then fail ("parameter " .. i .. " is '" .. name .. "', expected '" .. expected[i + 1].name .. "'") end
	if not near (value, expected[i + 1].value) then fail (name .. " starts at " .. value .. ", expected " .. expected[i + 1].value) end
	index[name] = i
end

-- Ardour snaps an LV2 toggle or enumeration to one of its states (here 0, 0.5 or 1).
local function snapped (got)
	return plugin_type == "LV2" and (near (got, 0) or near (got, 0.5) or near (got, 1))
end

local function set (i, v, what)
	if not ARDOUR.LuaAPI.set_processor_param (proc, i, v) then fail ("cannot set " .. what) end
	local got = ARDOUR.LuaAPI.get_processor_param (proc, i, true)
	if not near (got, v) and not snapped (got) then fail (what .. " set to " .. v .. " reads back " .. got) end
end

local function measure ()
	local function out (i) return (ARDOUR.LuaAPI.get_processor_param (meter, i, true)) end
	return out (0), out (1), out (2), out (3)
end

-- Roll, and move every parameter while the audio runs: the ends, the middle, and the odd
-- values a generic slider sends. Then the settings for the comparison, and 2.5 seconds,
-- so that the meter's last window lies wholly after them.
s:request_roll (ARDOUR.TransportRequestSource.TRS_UI)
ARDOUR.LuaAPI.usleep (300000)
if not s:transport_rolling () then fail ("the transport does not roll") end
local moves = { 0, 1, 0.5, 0.0137, 0.25, 1 / 3, 0.5001, 0.75, 0.9999, 0.001 }
for i = 0, count - 1 do
	for _, v in ipairs (moves) do
		set (i, v, expected[i + 1].name)
		ARDOUR.LuaAPI.usleep (15000)
	end
	set (i, expected[i + 1].value, expected[i + 1].name)
end
for _, setting in ipairs (settings) do
	local i = index[setting.name]
	if not i then fail ("no parameter '" .. setting.name .. "' to set") end
	set (i, setting.value, setting.name)
end
local from = s:transport_sample ()
local _, _, windows_before = measure ()
ARDOUR.LuaAPI.usleep (2500000)
local rolled = s:transport_sample () - from
local left, right, windows, bad = measure ()
s:request_stop (false, false, ARDOUR.TransportRequestSource.TRS_UI)
ARDOUR.LuaAPI.usleep (300000)
if rolled < 2 * 48000 then fail ("the transport rolled only " .. rolled .. " samples in 2.5 seconds") end
if windows < windows_before + 2 then fail ("the meter measured " .. (windows - windows_before) .. " windows in 2.5 seconds") end
if bad ~= 0 then fail ("the plug-in wrote " .. bad .. " samples that are not finite") end
if not proc:active () then fail ("the plug-in was deactivated while rolling") end
print (string.format ("RMS %.9g %.9g", left, right))

close_session ()
print ("RESULT ok")
io.stdout:flush ()
