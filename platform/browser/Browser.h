#ifndef VKR_PLATFORM_BROWSER_BROWSER_H
#define VKR_PLATFORM_BROWSER_BROWSER_H

// Opens a web page in the user's default browser: "xdg-open", found on PATH, started with
// posix_spawnp and the address as its one argument, so no shell ever reads the address. Only
// "https://" addresses are handed over (nothing that xdg-open could take for an option or a
// local file). The child gets /dev/null as its standard streams, none of the caller's other
// file descriptors, no blocked signals and the default signal actions; it is reaped by a
// thread of its own, so the caller never waits for it.

#include <sys/types.h>

#include <string>

namespace vkr {
namespace browser {

// The child's process id, or -1 when the address is refused or xdg-open cannot be started.
pid_t openInBrowser(const std::string& address);

} // namespace browser
} // namespace vkr

#endif
