# The layering rules, checked when the build is configured. Libraries are
# used by the front ends, never the other way round:
# - no include names a path with "..": a header is reached through its
#   layer's include folder, or not at all;
# - the encoder core (src/ but src/main and src/api) includes no header of
#   ztmencode's command line or of the C interface;
# - the conversion core (programs/ztmconvert/core) includes no header of
#   ztmconvert's command line (cli/) or of the page's module (api/).
# Include folders already keep most wrong includes from compiling; these
# catch the ones that would compile and only fail to link, or that would
# walk round the folders with "..".
# Also runs as a script on another tree, which is how its test plants bad
# includes: cmake -DZTM_LAYERING_ROOT=<folder> -P cmake/Layering.cmake

# The quoted includes of FILE, one "#include ..." line per entry.
function(ztm_quoted_includes file out)
  file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  set(${out} "${lines}" PARENT_SCOPE)
endfunction()


function(ztm_check_layering root)
  file(GLOB_RECURSE sources
    ${root}/src/*.h ${root}/src/*.cpp
    ${root}/programs/*.h ${root}/programs/*.cpp
    ${root}/tests/*.h ${root}/tests/*.cpp)

  # Header names of the converter's front ends, which its core may not use.
  file(GLOB front_headers ${root}/programs/ztmconvert/cli/*.h ${root}/programs/ztmconvert/api/*.h)
  set(front_names "")
  foreach(header IN LISTS front_headers)
    get_filename_component(header_name ${header} NAME)
    list(APPEND front_names ${header_name})
  endforeach()

  foreach(file IN LISTS sources)
    # Matched by its name in the tree: the tree's own path may hold anything.
    file(RELATIVE_PATH name ${root} ${file})
    ztm_quoted_includes(${file} includes)
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^[^\"]*\"([^\"]*)\".*$" "\\1" included "${line}")
      if(included MATCHES "(^|/)\\.\\.(/|$)")
        message(FATAL_ERROR "${name} includes \"${included}\": reach a header through its layer's include folder, not with \"..\"")
      endif()
      if(name MATCHES "^src/" AND NOT name MATCHES "^src/(main|api)/"
         AND included MATCHES "^(main|api)/")
        message(FATAL_ERROR "${name} is part of the encoder core and must not include \"${included}\"")
      endif()
      if(name MATCHES "^programs/ztmconvert/core/")
        get_filename_component(included_name "${included}" NAME)
        list(FIND front_names "${included_name}" front_index)
        if(included MATCHES "^(cli|api)/" OR front_index GREATER -1)
          message(FATAL_ERROR "${name} is part of the conversion core and must not include \"${included}\", a header of a front end")
        endif()
      endif()
    endforeach()
  endforeach()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE)
  ztm_check_layering(${ZTM_LAYERING_ROOT})
else()
  ztm_check_layering(${PROJECT_SOURCE_DIR})
endif()
