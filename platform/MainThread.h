#pragma once
// Which thread is the host's main thread. By default the thread that loaded the library (ran the
// static initialisers); a host marks its own main thread explicitly.

namespace platform {

// [main thread] Declares the calling thread the main thread.
void markMainThread();
// [any thread]
bool isMainThread();

} // namespace platform
