# WebAssembly (wasm32) with clang 14, Debian's wasi-libc and libc++ for
# wasm32 and lld. Every plug-in becomes a module of its own
# (<deliverable>.wasm) without imports, loaded by wasm/texture_plugin.mjs
# in Node.js or a browser. TEXTURES_WASM_SIMD=OFF builds the same modules
# without 128-bit SIMD.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR wasm32)
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET wasm32-wasi)
set(CMAKE_CXX_COMPILER_TARGET wasm32-wasi)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
