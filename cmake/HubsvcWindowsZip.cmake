# The Windows programs as one archive, hubsvc-<version>-win64.zip in the
# build folder: a folder of that name holding hubsvc.exe, rmo.exe and the
# page on running them on Windows. Both programs are static and need no DLL
# beyond the system's, so unpacking is the whole installation.
set(hubsvc_zip_name hubsvc-${PROJECT_VERSION}-win64)
set(hubsvc_zip_folder ${CMAKE_BINARY_DIR}/${hubsvc_zip_name})
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/${hubsvc_zip_name}.zip
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${hubsvc_zip_folder}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${hubsvc_zip_folder}
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:hubsvc> $<TARGET_FILE:rmo> ${hubsvc_zip_folder}
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/docs/windows.md ${hubsvc_zip_folder}/README.md
  COMMAND ${CMAKE_COMMAND} -E tar cf ${hubsvc_zip_name}.zip --format=zip ${hubsvc_zip_name}
  WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
  DEPENDS hubsvc rmo ${CMAKE_SOURCE_DIR}/docs/windows.md
  COMMENT "Packing ${hubsvc_zip_name}.zip"
  VERBATIM)
add_custom_target(windows-zip ALL DEPENDS ${CMAKE_BINARY_DIR}/${hubsvc_zip_name}.zip)
