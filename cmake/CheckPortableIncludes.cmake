# Fails when a portable folder includes a platform library's header (curl, GLib, GIO, GTK, GDK,
# WebKit, JavaScriptCore, libsoup) or a header of the Linux implementation: those belong in
# platform/linux/ only, behind the interfaces of platform/.
#
#   cmake -DSOURCE_DIR=<repository> -P CheckPortableIncludes.cmake
if(NOT SOURCE_DIR)
  message(FATAL_ERROR "SOURCE_DIR is not set")
endif()

set(portable_folders cache device http imageeditor logging net shell platform)
set(forbidden "#[ \t]*include[ \t]*[<\"](curl/|glib|gio/|gtk/|gdk/|webkit/|jsc/|libsoup/|platform/linux/)")

set(offences "")
foreach(folder IN LISTS portable_folders)
  file(GLOB_RECURSE sources "${SOURCE_DIR}/${folder}/*.h" "${SOURCE_DIR}/${folder}/*.cpp")
  foreach(source IN LISTS sources)
    file(RELATIVE_PATH relative "${SOURCE_DIR}" "${source}")
    if(relative MATCHES "^platform/linux/")
      continue()
    endif()
    file(STRINGS "${source}" lines REGEX "${forbidden}")
    foreach(line IN LISTS lines)
      string(APPEND offences "  ${relative}: ${line}\n")
    endforeach()
  endforeach()
endforeach()

if(offences)
  message(FATAL_ERROR "platform headers outside platform/linux/:\n${offences}")
endif()
message(STATUS "portable folders include no platform header")
