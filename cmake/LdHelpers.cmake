# Shared CMake helpers.

# ld_area_library(<target> DIRS <dir>... [FILES <glob>...] [EXCLUDE <regex>] [LINKS <lib>...])
# A static library made of every source under the given folders of src/. Adding a file to one
# of those folders needs no CMake edit. A library whose folders hold no source yet is an
# INTERFACE library that only carries its links.
function(ld_area_library target)
  cmake_parse_arguments(ARG "" "EXCLUDE" "DIRS;FILES;LINKS" ${ARGN})
  set(sources)
  foreach(dir IN LISTS ARG_DIRS)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS
      "${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cpp" "${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.h")
    list(APPEND sources ${found})
  endforeach()
  foreach(f IN LISTS ARG_FILES)
    # Globbed too, so a listed file that appears later is picked up on the next build.
    file(GLOB found CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/${f}")
    list(APPEND sources ${found})
  endforeach()
  if(ARG_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "${ARG_EXCLUDE}")
  endif()
  set(has_cpp FALSE)
  foreach(s IN LISTS sources)
    if(s MATCHES "\\.cpp$")
      set(has_cpp TRUE)
    endif()
  endforeach()
  if(has_cpp)
    add_library(${target} STATIC ${sources})
    target_include_directories(${target} PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}")
    target_link_libraries(${target} PUBLIC ${ARG_LINKS})
    # With Ninja, the moc step of a built tree does not look at a header that appears later (a merge
    # or a new class), and the link then misses its meta-object. When the list of headers changes,
    # drop the step's stamp so that it runs again.
    set(headers ${sources})
    list(FILTER headers INCLUDE REGEX "\\.h$")
    string(MD5 headers_md5 "${headers}")
    if(NOT "${headers_md5}" STREQUAL "${LD_AUTOGEN_HEADERS_${target}}")
      file(REMOVE "${CMAKE_CURRENT_BINARY_DIR}/${target}_autogen/timestamp")
      set(LD_AUTOGEN_HEADERS_${target} "${headers_md5}" CACHE INTERNAL "headers seen by moc")
    endif()
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE "${CMAKE_CURRENT_SOURCE_DIR}")
    target_link_libraries(${target} INTERFACE ${ARG_LINKS})
  endif()
endfunction()

# ld_add_qt_test(<name> SOURCES <file>... [LINKS <lib>...] [LABELS <label>...] [TIMEOUT <s>])
# One QtTest executable registered with CTest. Widgets run on the offscreen platform, and every
# test gets its own temporary XDG homes from the test support library.
function(ld_add_qt_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LINKS;LABELS" ${ARGN})
  _ld_qt_test(${name} offscreen "${ARG_TIMEOUT}" "${ARG_SOURCES}" "${ARG_LINKS}" "${ARG_LABELS}")
endfunction()

# ld_add_xvfb_test(<name> SOURCES <file>... [LINKS <lib>...] [LABELS <label>...] [TIMEOUT <s>])
# A QtTest executable that needs a real X server (screenshot and click-through tests): platform
# xcb, label "xvfb", the widget test kit linked. It runs on $DISPLAY when there is one (the test
# command starts Xvfb for the whole run when there is none), else on a private Xvfb of its own.
# Tests of this kind never run at the same time, so their windows never overlap on one screen.
#
# SCREENS <w>x<h>...: instead, one test per size (named <name>_<w>x<h>), each on a private Xvfb of
# that size whether or not there is a display; WM also starts a window manager (openbox) there.
function(ld_add_xvfb_test name)
  cmake_parse_arguments(ARG "WM" "TIMEOUT" "SOURCES;LINKS;LABELS;SCREENS" ${ARGN})
  if(ARG_WM AND NOT ARG_SCREENS)
    set(ARG_SCREENS 1920x1080)
  endif()
  set(display_args)
  if(ARG_WM)
    list(APPEND display_args --wm)
  endif()
  set(LD_TEST_SCREENS "${ARG_SCREENS}")
  set(LD_TEST_DISPLAY_ARGS "${display_args}")
  _ld_qt_test(${name} xcb "${ARG_TIMEOUT}" "${ARG_SOURCES}" "${ARG_LINKS};ld_test_widgets" "${ARG_LABELS};xvfb")
  if(NOT ARG_SCREENS)
    set_tests_properties(${name} PROPERTIES RESOURCE_LOCK ld_x_display)
  endif()
endfunction()

function(_ld_qt_test name platform timeout sources links labels)
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ld_test_support Qt5::Test ${links})
  set(env "QT_QPA_PLATFORM=${platform}")
  set(supp "${PROJECT_SOURCE_DIR}/tests/lsan.supp")
  set(test_names ${name})
  if(platform STREQUAL "xcb")
    if(LD_TEST_SCREENS)
      set(test_names)
      foreach(screen IN LISTS LD_TEST_SCREENS)
        list(APPEND test_names ${name}_${screen})
        add_test(NAME ${name}_${screen} COMMAND "${PROJECT_SOURCE_DIR}/cmake/ld_with_display.sh"
                 --screen ${screen} ${LD_TEST_DISPLAY_ARGS} $<TARGET_FILE:${name}>)
      endforeach()
    else()
      add_test(NAME ${name} COMMAND "${PROJECT_SOURCE_DIR}/cmake/ld_with_display.sh" $<TARGET_FILE:${name}>)
    endif()
    # No OpenGL: widgets paint in software, and no GL driver is loaded into the sanitized process.
    list(APPEND env "QT_XCB_GL_INTEGRATION=none")
    # The xcb platform asks the session bus for the accessibility bridge. Without a bus address
    # libdbus starts one by forking the test process, and under the sanitizers the child can hang
    # on an allocator lock another thread held at the fork: a bus that is not there fails at once.
    list(APPEND env "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/ld-test-session-bus")
    set(supp "${PROJECT_SOURCE_DIR}/tests/lsan_xcb.supp")
  else()
    add_test(NAME ${name} COMMAND ${name})
  endif()
  if(NOT timeout)
    set(timeout 300)
  endif()
  list(APPEND env
    "LSAN_OPTIONS=suppressions=${supp}:print_suppressions=0"
    "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0"
    "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1"
    "LD_TEST_BIN_DIR=${PROJECT_BINARY_DIR}/bin")
  set_tests_properties(${test_names} PROPERTIES
    TIMEOUT ${timeout}
    LABELS "${labels}"
    ENVIRONMENT "${env}")
endfunction()

# ld_key_qrc(<out_var> <name> <pem>)
# A resource file that compiles <pem> in as ":/ld/encryption/ld_public_key.pem", the key that
# checks background signatures; <out_var> gets its path, to be listed among a target's sources.
function(ld_key_qrc out_var name pem)
  if(NOT EXISTS "${pem}" OR IS_DIRECTORY "${pem}")
    message(FATAL_ERROR "No public key file at ${pem}")
  endif()
  set(qrc "${PROJECT_BINARY_DIR}/keys/${name}.qrc")
  file(CONFIGURE OUTPUT "${qrc}" CONTENT [[<!DOCTYPE RCC><RCC version="1.0">
<qresource prefix="/ld">
    <file alias="encryption/ld_public_key.pem">@pem@</file>
</qresource>
</RCC>
]] @ONLY)
  set(${out_var} "${qrc}" PARENT_SCOPE)
endfunction()
