# The WebAssembly build (included by CMakeLists.txt under emscripten), from
# the same ztmcore and ztmapi as the native build. Single-threaded: without
# -pthread the distance builders run their row ranges in turn (see
# src/optimiser/platform.h).

# ztmencoder.mjs: the C interface of src/api as an ES module with the
# WebAssembly inlined, for the page's worker and for node.
set(ZTM_WASM_EXPORTS
  _beginRun _pictureWidth _pictureHeight _pictureBuffer _encodePicture _frameRecord _frameRecordSize
  _shownPicture _nrOfFramesEncoded _beginPlayback _recordBuffer _playRecord _playerStateSize _savePlayerState
  _restorePlayerState _minLoops _maxLoops _defaultLoops _resetRunSettings _setRunSetting _settingProblem
  _beginSetRun _runFrameLimit _runImageWord _malloc _free)
list(JOIN ZTM_WASM_EXPORTS "," ZTM_WASM_EXPORT_LIST)
# The interface's objects themselves: nothing in the module calls them, so
# from an archive the linker would leave them out.
add_executable(ztmencoder $<TARGET_OBJECTS:ztmapi>)
target_link_libraries(ztmencoder PRIVATE ztmcore)
set_target_properties(ztmencoder PROPERTIES SUFFIX .mjs)
target_link_options(ztmencoder PRIVATE
  -sMODULARIZE=1 -sEXPORT_ES6=1 -sEXPORT_NAME=createEncoder -sSINGLE_FILE=1
  -sENVIRONMENT=web,worker -sALLOW_MEMORY_GROWTH=1 -sFILESYSTEM=0
  -sEXPORTED_FUNCTIONS=${ZTM_WASM_EXPORT_LIST}
  -sEXPORTED_RUNTIME_METHODS=HEAPU8,UTF8ToString,stringToUTF8,lengthBytesUTF8)

# kernelTests.cjs: the distance kernel checker, run in node. No GoogleTest is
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

  add_executable(kernelTests tests/optimiser/sadTest.cpp)
  target_link_libraries(kernelTests PRIVATE ztmcore gtestwasm)
  set_target_properties(kernelTests PROPERTIES SUFFIX .cjs)
  target_link_options(kernelTests PRIVATE -sSINGLE_FILE=1 -sENVIRONMENT=node -sALLOW_MEMORY_GROWTH=1 -sEXIT_RUNTIME=1)
elseif(ZTM_BUILD_TESTS)
  message(STATUS "No kernelTests: no GoogleTest sources in ${ZTM_GTEST_SOURCE_DIR} (apt-get install libgtest-dev)")
endif()
