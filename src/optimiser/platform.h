// What differs between the platforms the encoder is built for, decided once
// at compile time: which SIMD distance kernels exist and whether there are
// threads (for the distance builders, and the conversion library's tone
// trials). Everything else is the same everywhere.
#pragma once

// Kernel families (ZTM_NO_SIMD keeps only the portable scalar kernel).
#if !defined(ZTM_NO_SIMD) && defined(__x86_64__)
#define ZTM_X86_KERNELS 1
#elif !defined(ZTM_NO_SIMD) && defined(__aarch64__)
#define ZTM_NEON_KERNELS 1
#elif !defined(ZTM_NO_SIMD) && defined(__wasm_simd128__)
#define ZTM_WASM_KERNELS 1
#endif

// The k-means scans of distance rows use SSE2 where the compiler targets it.
#if !defined(ZTM_NO_SIMD) && defined(__SSE2__)
#define ZTM_SSE2_SCANS 1
#endif

// WebAssembly without -pthread has no threads (starting a std::thread
// aborts there): the distance builders then run their workers' row ranges
// one after another on the calling thread, and the tone's trials are
// measured in turn.
#if defined(__EMSCRIPTEN__) && !defined(__EMSCRIPTEN_PTHREADS__)
#define ZTM_NO_THREADS 1
#endif
