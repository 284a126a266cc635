# The targets that do not compile for Windows yet: their sources still make
# POSIX calls that wait for a Windows half behind the platform layer's
# headers. They stay out of the Windows build's default target, and so does
# every target that links one of them; everything else builds. The list
# shrinks as the halves arrive: a target that compiles leaves it.
set(HUBSVC_WINDOWS_PENDING
  # owners and modes (uid_t, lstat, fchmod, geteuid), mkdtemp, fnmatch,
  # posix_spawn, O_NOFOLLOW, signals (TShellFolders, InstallSequence,
  # TWorkFolder, TZipArchive, TInstallLog, ...)
  installer
)

# The buildsystem targets of a folder and of those below it.
function(hubsvc_targets_below folder out)
  get_property(targets DIRECTORY ${folder} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(folders DIRECTORY ${folder} PROPERTY SUBDIRECTORIES)
  foreach(below IN LISTS folders)
    hubsvc_targets_below(${below} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# The first pending target that a target links or needs built first (a
# test runs the built program), directly or through others, or nothing.
function(hubsvc_pending_link target out)
  set(result "")
  get_target_property(links ${target} LINK_LIBRARIES)
  get_target_property(needs ${target} MANUALLY_ADDED_DEPENDENCIES)
  foreach(link IN LISTS links needs)
    # $<LINK_LIBRARY:feature,target> names the target inside a generator
    # expression.
    string(REGEX REPLACE "^\\$<LINK_LIBRARY:[^,]*,([^>]*)>$" "\\1" link "${link}")
    if(NOT TARGET ${link} OR link MATCHES "::")
      continue()
    endif()
    if(link IN_LIST HUBSVC_WINDOWS_PENDING)
      set(result ${link})
    else()
      hubsvc_pending_link(${link} result)
    endif()
    if(result)
      break()
    endif()
  endforeach()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# The left-out targets, each with what it waits for, and the targets that
# build, for scripts/build-windows.sh to report.
hubsvc_targets_below(${CMAKE_SOURCE_DIR} hubsvc_all_targets)
set(hubsvc_left_out "")
set(hubsvc_built "")
foreach(target IN LISTS hubsvc_all_targets)
  # A target waits for the targets it links, also a static library.
  if(target IN_LIST HUBSVC_WINDOWS_PENDING)
    set(waits "its own POSIX calls")
  else()
    hubsvc_pending_link(${target} waits)
    if(waits)
      set(waits "waits for ${waits}")
    endif()
  endif()
  if(waits)
    set_target_properties(${target} PROPERTIES EXCLUDE_FROM_ALL ON)
    string(APPEND hubsvc_left_out "${target} (${waits})\n")
  else()
    string(APPEND hubsvc_built "${target}\n")
  endif()
endforeach()
file(WRITE ${CMAKE_BINARY_DIR}/hubsvc-windows-pending.txt "${hubsvc_left_out}")
file(WRITE ${CMAKE_BINARY_DIR}/hubsvc-windows-built.txt "${hubsvc_built}")
