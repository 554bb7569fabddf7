# The WebAssembly build's tests (included by CMakeLists.txt under
# emscripten); the page's modules are built by web/bindings.

# kernelTests.cjs: the distance kernel checker and the scaler loops' (the
# page's additions to FFmpeg, web/ffmpeg), run in node. No GoogleTest is
# installed for WebAssembly, so it is compiled here from Debian's sources
# (libgtest-dev); without them there is no checker.
set(ZTM_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest's sources, compiled for WebAssembly with the kernel checker")
set(ZTM_GTEST_DIR ${ZTM_GTEST_SOURCE_DIR}/googletest)
if(ZTM_BUILD_TESTS AND EXISTS ${ZTM_GTEST_DIR}/src/gtest-all.cc)
  add_library(gtestwasm STATIC ${ZTM_GTEST_DIR}/src/gtest-all.cc ${ZTM_GTEST_DIR}/src/gtest_main.cc)
  target_include_directories(gtestwasm PUBLIC ${ZTM_GTEST_DIR}/include PRIVATE ${ZTM_GTEST_DIR})
  target_compile_definitions(gtestwasm PUBLIC GTEST_HAS_PTHREAD=0)
  # -O1: it only has to run the checks, and compiles much faster.
  target_compile_options(gtestwasm PRIVATE -O1)

  enable_language(C)
  add_executable(kernelTests tests/optimiser/sadTest.cpp tests/web/ffmpeg/swscaleSimd128Test.cpp
    web/ffmpeg/swscale_simd128.c)
  target_include_directories(kernelTests PRIVATE web/ffmpeg)
  target_link_libraries(kernelTests PRIVATE ztmcore gtestwasm)
  set_target_properties(kernelTests PROPERTIES SUFFIX .cjs)
  target_link_options(kernelTests PRIVATE -sSINGLE_FILE=1 -sENVIRONMENT=node -sALLOW_MEMORY_GROWTH=1 -sEXIT_RUNTIME=1)
elseif(ZTM_BUILD_TESTS)
  message(STATUS "No kernelTests: no GoogleTest sources in ${ZTM_GTEST_SOURCE_DIR} (apt-get install libgtest-dev)")
endif()
