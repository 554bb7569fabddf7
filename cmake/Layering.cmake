# The layering rules, checked when the build is configured. Two libraries,
# the encoder (src/ but src/main) and the conversion library (conversion/),
# are used by the front ends (ztmencode's src/main, programs/, the page's
# web/bindings), and the conversion library uses the encoder, never the
# other way round:
# - no include names a path with "..": a header is reached through its
#   layer's include folder, or not at all;
# - the encoder includes no header of the conversion library or of a front
#   end;
# - the conversion library includes no header of a front end.
# Headers are matched by path (main/, encoder/...) and by name, since a
# layer's own headers are included by their bare names. Include folders
# already keep most wrong includes from compiling; these catch the ones that
# would compile and only fail to link, or that would walk round the folders
# with "..".
# Also runs as a script on another tree, which is how its test plants bad
# includes: cmake -DZTM_LAYERING_ROOT=<folder> -P cmake/Layering.cmake

# The quoted includes of FILE, one "#include ..." line per entry.
function(ztm_quoted_includes file out)
  file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  set(${out} "${lines}" PARENT_SCOPE)
endfunction()


# The names of the headers under FOLDERS of ROOT.
function(ztm_header_names root out)
  set(globs "")
  foreach(folder IN LISTS ARGN)
    list(APPEND globs ${root}/${folder}/*.h)
  endforeach()
  file(GLOB_RECURSE headers ${globs})
  set(names "")
  foreach(header IN LISTS headers)
    get_filename_component(header_name ${header} NAME)
    list(APPEND names ${header_name})
  endforeach()
  set(${out} "${names}" PARENT_SCOPE)
endfunction()

function(ztm_check_layering root)
  file(GLOB_RECURSE sources
    ${root}/src/*.h ${root}/src/*.cpp
    ${root}/conversion/*.h ${root}/conversion/*.cpp
    ${root}/programs/*.h ${root}/programs/*.cpp
    ${root}/web/bindings/*.h ${root}/web/bindings/*.cpp
    ${root}/tests/*.h ${root}/tests/*.cpp)

  ztm_header_names(${root} front_names src/main programs web/bindings)
  ztm_header_names(${root} conversion_names conversion)
  # A binding's headers are included by their folder's name.
  file(GLOB binding_folders LIST_DIRECTORIES true RELATIVE ${root}/web/bindings ${root}/web/bindings/*)
  list(JOIN binding_folders "|" binding_alternatives)
  set(front_paths "^main/")
  if(binding_folders)
    set(front_paths "^(main|${binding_alternatives})/")
  endif()

  foreach(file IN LISTS sources)
    # Matched by its name in the tree: the tree's own path may hold anything.
    file(RELATIVE_PATH name ${root} ${file})
    set(layer "")
    if(name MATCHES "^src/" AND NOT name MATCHES "^src/main/")
      set(layer "encoder")
    elseif(name MATCHES "^conversion/")
      set(layer "conversion library")
    endif()
    ztm_quoted_includes(${file} includes)
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^[^\"]*\"([^\"]*)\".*$" "\\1" included "${line}")
      if(included MATCHES "(^|/)\\.\\.(/|$)")
        message(FATAL_ERROR "${name} includes \"${included}\": reach a header through its layer's include folder, not with \"..\"")
      endif()
      if(layer STREQUAL "")
        continue()
      endif()
      get_filename_component(included_name "${included}" NAME)
      list(FIND front_names "${included_name}" front_index)
      list(FIND conversion_names "${included_name}" conversion_index)
      if(included MATCHES "${front_paths}" OR front_index GREATER -1)
        message(FATAL_ERROR "${name} is part of the ${layer} and must not include \"${included}\", a header of a front end")
      endif()
      if(layer STREQUAL "encoder" AND conversion_index GREATER -1)
        message(FATAL_ERROR "${name} is part of the encoder and must not include \"${included}\", a header of the conversion library")
      endif()
    endforeach()
  endforeach()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE)
  ztm_check_layering(${ZTM_LAYERING_ROOT})
else()
  ztm_check_layering(${PROJECT_SOURCE_DIR})
endif()
