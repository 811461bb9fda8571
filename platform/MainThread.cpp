/*
 * Remembers a hash of the main thread's id, first taken during static initialisation, and compares
 * the calling thread's hash with it.
 */
#include "platform/MainThread.h"

#include <atomic>
#include <functional>
#include <thread>

namespace platform {
namespace {
size_t currentId() { return std::hash<std::thread::id>{}(std::this_thread::get_id()); }
std::atomic<size_t> g_main{currentId()};
} // namespace

void markMainThread() { g_main.store(currentId(), std::memory_order_release); }
bool isMainThread() { return g_main.load(std::memory_order_acquire) == currentId(); }

} // namespace platform
