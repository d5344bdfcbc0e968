# A USB backend is a folder under device/ with its own CMakeLists.txt, which decides whether
# this build has it and then registers its row:
#   pindrel_add_usb_backend(TARGET ROW_FUNCTION)
# where ROW_FUNCTION, defined in TARGET, returns the backend's UsbBackendRow (device/Backends.h).
# Once every folder has been read, pindrel_write_usb_backend_rows() writes the table of the rows
# registered, in the order of preference: the folders' order by name.

function(pindrel_add_usb_backend target rowFunction)
  set_property(GLOBAL APPEND PROPERTY PINDREL_USB_BACKEND_ROWS ${rowFunction})
  target_link_libraries(pindrel_usb_backend PRIVATE ${target})
endfunction()

function(pindrel_write_usb_backend_rows)
  get_property(rows GLOBAL PROPERTY PINDREL_USB_BACKEND_ROWS)
  set(declarations "")
  set(calls "")
  foreach(row IN LISTS rows)
    string(APPEND declarations "UsbBackendRow ${row}();\n")
    string(APPEND calls "${row}(), ")
  endforeach()
  if(rows)
    set(body "    static const UsbBackendRow rows[] = {${calls}};\n    return rows;")
  else()
    set(body "    return {};")
  endif()
  set(source "${PROJECT_BINARY_DIR}/generated/UsbBackendRows.cpp")
  file(CONFIGURE OUTPUT "${source}" CONTENT
"// Written by CMake (cmake/UsbBackends.cmake): the USB backends this build has.
#include \"device/Backends.h\"

namespace pindrel {

${declarations}
std::span<const UsbBackendRow> usbBackendRows()
{
${body}
}

} // namespace pindrel
")
  target_sources(pindrel_usb_backend PRIVATE "${source}")
endfunction()

# Every backend folder, then the table of what they registered.
function(pindrel_add_usb_backends)
  file(GLOB lists CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/device/*/CMakeLists.txt")
  list(SORT lists)
  foreach(backendList IN LISTS lists)
    cmake_path(GET backendList PARENT_PATH folder)
    add_subdirectory("${folder}")
  endforeach()
  pindrel_write_usb_backend_rows()
endfunction()
