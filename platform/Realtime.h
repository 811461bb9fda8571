#pragma once
// LUMORA_NONBLOCKING marks an audio-thread entry point: under clang it declares the function
// nonblocking, so that the real-time sanitizer checks everything it calls (no allocation, lock,
// sleep or file access); other compilers ignore it. It stands after the parameter list:
//   void render(float* const* outputs, int frames) LUMORA_NONBLOCKING;
#if defined(__clang__) && defined(__has_cpp_attribute)
#if __has_cpp_attribute(clang::nonblocking)
#define LUMORA_NONBLOCKING [[clang::nonblocking]]
#endif
#endif
#ifndef LUMORA_NONBLOCKING
#define LUMORA_NONBLOCKING
#endif
