# The layering rule, checked when the build is configured: the encoder core
# (src/ but src/main and src/api) includes no header of ztmencode's command
# line, of the C interface or of a program. The programs' own folders are not
# on the core's include path, so those includes fail to compile anyway; this
# catches the ones that would compile and only fail to link.
function(ztm_check_core_includes)
  file(GLOB_RECURSE core_files ${PROJECT_SOURCE_DIR}/src/*.h ${PROJECT_SOURCE_DIR}/src/*.cpp)
  foreach(file IN LISTS core_files)
    if(file MATCHES "/src/(main|api)/")
      continue()
    endif()
    file(STRINGS ${file} includes REGEX "^#include \"(main|api)/")
    if(includes)
      file(RELATIVE_PATH name ${PROJECT_SOURCE_DIR} ${file})
      message(FATAL_ERROR "${name} is part of the encoder core and must not include ${includes}")
    endif()
  endforeach()
endfunction()
ztm_check_core_includes()
