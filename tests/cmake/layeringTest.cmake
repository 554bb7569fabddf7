# Plants one bad include at a time in a small tree laid out as the project
# is, and runs the configure-time layering check on it: each must stop the
# check with its own message, and the tree without one must pass.
#   cmake -DZTM_LAYERING_SCRIPT=<cmake/Layering.cmake> -DZTM_WORK_DIR=<folder> -P layeringTest.cmake
cmake_minimum_required(VERSION 3.20)

set(tree ${ZTM_WORK_DIR}/layering-tree)

# Each case: the file planted | its include | what the check must say.
set(cases
  "src/dither/dither.cpp|../main/commandLine.h|includes \"../main/commandLine.h\": reach a header"
  "programs/ztmdecode/main.cpp|../../src/state/state.h|includes \"../../src/state/state.h\""
  "tests/reader/readerTest.cpp|../support/testSupport.h|includes \"../support/testSupport.h\""
  "src/writers/ztmWriter.cpp|main/commandLine.h|src/writers/ztmWriter.cpp is part of the encoder and must not include \"main/commandLine.h\", a header of a front end"
  "src/run/encoderRun.cpp|encoder/encoderApi.h|is part of the encoder and must not include \"encoder/encoderApi.h\""
  "src/reader/streamReader.cpp|conversion.h|is part of the encoder and must not include \"conversion.h\", a header of the conversion library"
  "conversion/conversion.cpp|progress.h|conversion/conversion.cpp is part of the conversion library and must not include \"progress.h\", a header of a front end"
  "conversion/videoSource.cpp|browserDecoder.h|must not include \"browserDecoder.h\""
  "conversion/conversion.cpp|main/commandLine.h|must not include \"main/commandLine.h\"")

# The tree every case starts from: good includes of each kind.
function(plant_clean_tree)
  file(REMOVE_RECURSE ${tree})
  file(WRITE ${tree}/src/main/commandLine.h "#pragma once\n")
  file(WRITE ${tree}/src/main/commandLine.cpp "#include \"commandLine.h\"\n#include \"state/state.h\"\n")
  file(WRITE ${tree}/src/state/state.h "#pragma once\n#include <vector>\n")
  file(WRITE ${tree}/src/dither/dither.cpp "#include \"dither/dither.h\"\n#include \"state/state.h\"\n")
  file(WRITE ${tree}/src/writers/ztmWriter.cpp "#include \"writers/ztmWriter.h\"\n")
  file(WRITE ${tree}/src/run/encoderRun.cpp "#include \"run/encoderRun.h\"\n")
  file(WRITE ${tree}/src/reader/streamReader.cpp "#include \"reader/streamReader.h\"\n")
  file(WRITE ${tree}/conversion/conversion.h "#pragma once\n")
  file(WRITE ${tree}/conversion/conversion.cpp "#include \"conversion.h\"\n#include \"run/encoderRun.h\"\n")
  file(WRITE ${tree}/conversion/videoSource.cpp "#include \"videoSource.h\"\n")
  file(WRITE ${tree}/programs/ztmdecode/main.cpp "#include \"reader/streamReader.h\"\n")
  file(WRITE ${tree}/programs/ztmconvert/progress.h "#pragma once\n")
  file(WRITE ${tree}/programs/ztmconvert/main.cpp "#include \"progress.h\"\n#include \"conversion.h\"\n")
  file(WRITE ${tree}/web/bindings/encoder/encoderApi.h "#pragma once\n")
  file(WRITE ${tree}/web/bindings/encoder/encoderApi.cpp "#include \"encoder/encoderApi.h\"\n#include \"run/encoderRun.h\"\n")
  file(WRITE ${tree}/web/bindings/converter/browserDecoder.h "#pragma once\n")
  file(WRITE ${tree}/web/bindings/converter/convertApi.cpp "#include \"browserDecoder.h\"\n#include \"conversion.h\"\n")
  file(WRITE ${tree}/tests/reader/readerTest.cpp "#include \"support/testSupport.h\"\n")
endfunction()

function(run_check out_result out_text)
  execute_process(COMMAND ${CMAKE_COMMAND} -DZTM_LAYERING_ROOT=${tree} -P ${ZTM_LAYERING_SCRIPT}
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  # The message is wrapped over lines; compare it as one.
  string(REGEX REPLACE "[ \t\r\n]+" " " output "${output}")
  set(${out_result} ${result} PARENT_SCOPE)
  set(${out_text} "${output}" PARENT_SCOPE)
endfunction()

plant_clean_tree()
run_check(result output)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the clean tree was refused: ${output}")
endif()

set(faults 0)
foreach(entry IN LISTS cases)
  string(REPLACE "|" ";" fields "${entry}")
  list(GET fields 0 planted)
  list(GET fields 1 included)
  list(GET fields 2 expected)
  plant_clean_tree()
  file(APPEND ${tree}/${planted} "#include \"${included}\"\n")
  run_check(result output)
  string(FIND "${output}" "${expected}" at)
  if(result EQUAL 0 OR at EQUAL -1)
    message(SEND_ERROR "${planted} including \"${included}\": expected a refusal saying '${expected}', got (status ${result}) ${output}")
    math(EXPR faults "${faults} + 1")
  endif()
endforeach()
file(REMOVE_RECURSE ${tree})
if(faults GREATER 0)
  message(FATAL_ERROR "${faults} planted include(s) were not refused as they should be")
endif()
