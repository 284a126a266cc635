# The targets that do not compile for Windows yet: their sources still make
# POSIX calls that wait for a Windows half behind the platform layer's
# headers. They stay out of the Windows build's default target, and so does
# every program that links one of them; everything else builds. The list
# shrinks as the halves arrive: a target that compiles leaves it.
set(HUBSVC_WINDOWS_PENDING
  # the daily error file opened with O_CLOEXEC (TGameLogFile), the locale's
  # character set from nl_langinfo (TIOer)
  log
  # files opened with O_CLOEXEC and locked with flock (SqliteSession,
  # TFileShareLock), strcasestr (the dialects), sql.h without windows.h
  # before it (OdbcSession)
  db
  # inet_pton from arpa/inet.h (HostAddress)
  directory
  # the relay's wake-up through eventfd (TRmoRelay)
  rmoclient
  # signals awaited with sigwait (rmo.cpp)
  rmo
  # systemd, signals and signalfd, poll, fork and waitpid, dlopen, lstat,
  # readlink, the single-instance lock, arpa/inet.h (RunMode, ConsoleMode,
  # TConsoleLoop, ServeMode, TfHubsvc, TServiceNotifier, TSystemdUnit,
  # TSingleInstance, WindowMode, DisplayReachable, THubsvcSettings, ...)
  hostlib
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

# Whether a target links a pending target, directly or through others.
function(hubsvc_links_pending target out)
  set(result OFF)
  get_target_property(links ${target} LINK_LIBRARIES)
  foreach(link IN LISTS links)
    # $<LINK_LIBRARY:feature,target> names the target inside a generator
    # expression.
    string(REGEX REPLACE "^\\$<LINK_LIBRARY:[^,]*,([^>]*)>$" "\\1" link "${link}")
    if(NOT TARGET ${link} OR link MATCHES "::")
      continue()
    endif()
    if(link IN_LIST HUBSVC_WINDOWS_PENDING)
      set(result ON)
      break()
    endif()
    hubsvc_links_pending(${link} below)
    if(below)
      set(result ON)
      break()
    endif()
  endforeach()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

hubsvc_targets_below(${CMAKE_SOURCE_DIR} hubsvc_all_targets)
set(hubsvc_left_out)
foreach(target IN LISTS hubsvc_all_targets)
  get_target_property(type ${target} TYPE)
  set(pending OFF)
  if(target IN_LIST HUBSVC_WINDOWS_PENDING)
    set(pending ON)
  elseif(type STREQUAL "EXECUTABLE" OR type STREQUAL "SHARED_LIBRARY" OR type STREQUAL "MODULE_LIBRARY")
    # A static library compiles without the libraries it links; a program
    # needs them all.
    hubsvc_links_pending(${target} pending)
  endif()
  if(pending)
    set_target_properties(${target} PROPERTIES EXCLUDE_FROM_ALL ON)
    list(APPEND hubsvc_left_out ${target})
  endif()
endforeach()
message(STATUS "Left out on Windows until they compile there: ${hubsvc_left_out}")
file(WRITE ${CMAKE_BINARY_DIR}/hubsvc-windows-pending.txt "${hubsvc_left_out}\n")
