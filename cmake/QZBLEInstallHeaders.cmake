# Header installation by reachability: a target installs the headers its entry headers include,
# directly or through each other, and nothing else. Internal headers stay out of the package as
# long as no public header includes them; one that does (a `detail/` header) stops the install.
# Runs at install time, so the installed set always follows the includes as they are.

cmake_policy(VERSION 3.25)  # also when included from an install script

# Collects into `out` the headers reachable from ENTRIES, each as "<root>|<path>" where <path> is
# the include spelling ("qzble/async/Clock.hpp") and <root> the directory it was found under.
# Includes that resolve under none of ROOTS (system headers, another target's headers) are not
# followed; headers listed in SKIP are neither collected nor followed.
function(qzble_header_closure out)
  cmake_parse_arguments(arg "" "" "ROOTS;ENTRIES;SKIP" ${ARGN})
  set(pending ${arg_ENTRIES})
  set(seen "")
  set(found "")
  while(pending)
    list(POP_FRONT pending header)
    if(header IN_LIST seen OR header IN_LIST arg_SKIP)
      continue()
    endif()
    list(APPEND seen ${header})
    set(file "")
    foreach(root ${arg_ROOTS})
      if(EXISTS "${root}/${header}")
        set(file "${root}/${header}")
        list(APPEND found "${root}|${header}")
        break()
      endif()
    endforeach()
    if(NOT file)
      continue()
    endif()
    file(STRINGS "${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line ${lines})
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*$" "\\1" included "${line}")
      if(included MATCHES "(^|/)detail/")
        message(FATAL_ERROR "${header} is installed but includes the internal header ${included}")
      endif()
      list(APPEND pending ${included})
    endforeach()
  endwhile()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# Installs the headers of a closure, each under the DESTINATIONS entry of the root it was found
# under (DESTINATIONS runs parallel to ROOTS), keeping its include path.
function(qzble_install_header_closure)
  cmake_parse_arguments(arg "" "" "ROOTS;DESTINATIONS;ENTRIES;SKIP" ${ARGN})
  qzble_header_closure(headers ROOTS ${arg_ROOTS} ENTRIES ${arg_ENTRIES} SKIP ${arg_SKIP})
  foreach(entry ${headers})
    string(REPLACE "|" ";" parts "${entry}")
    list(GET parts 0 root)
    list(GET parts 1 header)
    list(FIND arg_ROOTS "${root}" index)
    list(GET arg_DESTINATIONS ${index} destination)
    get_filename_component(dir "${header}" DIRECTORY)
    file(INSTALL "${root}/${header}" DESTINATION "${destination}/${dir}")
  endforeach()
endfunction()

# The include paths of a closure, for SKIP.
function(qzble_header_closure_paths out)
  qzble_header_closure(headers ${ARGN})
  set(paths "")
  foreach(entry ${headers})
    string(REGEX REPLACE "^.*\\|" "" header "${entry}")
    list(APPEND paths "${header}")
  endforeach()
  set(${out} ${paths} PARENT_SCOPE)
endfunction()
