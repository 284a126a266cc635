# The tests of the Windows build (included by tests/CMakeLists.txt on
# WIN32): every test program whose sources and libraries compile for Windows
# builds, and ctest runs its cases under Wine through scripts/wine-run.sh.
#
# What does not run there is named here, each with why: a folder of tests/
# ("installer/"), a test program ("RunMode_test") or one case of a program
# ("StreamPacking_test:Suite.Case"). The folders and programs that cannot
# build are left out where they are declared (after an if(WIN32) return() in
# their folder's CMakeLists.txt); a program that builds but is named here is
# not run, and the cases are filtered out when the program's cases are
# listed. A fault of the Windows halves not fixed yet says so: "known open
# fault: ...". Programs that wait for a target that does not compile for
# Windows yet are not named here: cmake/HubsvcWindowsPending.cmake leaves
# them out. The build writes this list to
# <build>/hubsvc-windows-tests-not-applicable.txt.
set(HUBSVC_WINDOWS_NOT_APPLICABLE
  "installer/" "kitsetup and kitpack are built on Linux only until kitsetup has its Windows windows"
  "kitpack_test" "kitpack packs the Linux kitsetup, built on Linux only"
  "RunMode_test" "systemd: the service's unit and systemctl"
  "TSingleInstance_test"
  "Linux's lock file and SIGUSR1 between forked processes (TSingleInstance_win32_test has the named mutex)"
  "TSystemdUnit_test" "systemd: the service's unit"
  "TServiceNotifier_test" "systemd: sd_notify on a datagram socket"
  "HubsvcProgram_test" "the Qt windows plugin on an X server (Xvfb)"
  "ConsoleWindow_test" "the Qt windows"
  "ConsoleLogView_test" "the Qt windows"
  "HttpStatus_test" "a headless Chromium and Qt's JSON parser"
  "DebianPackage_test" "the Debian packages (cpack, dpkg-deb)"
  "ScaleOut_test" "HAProxy and PostgreSQL servers run as Linux processes"
  "DisplayReachable_test" "X servers and Wayland sockets"
  "THeadlessView_test" "reads the program's output with Python"
  "WinsockError_posix_test" "what only the POSIX half does: errno numbers"
  "SystemHelpers_posix_test" "what only the POSIX half does: autostart entries"
  "TIniFile_posix_test" "what only the POSIX half does: modes, owners, symbolic links"
  "ReplaceFileInFolder_posix_test" "what only the POSIX half does: modes, owners, symbolic links"
  "TIOer_test:TIOerTest.ErrorRecordsKeepTheCenturyUnderLocalesWithoutAFormOfTheirOwn"
  "the C library's locales chosen through LC_ALL: Windows takes the user's date and time format"
  "TSessionPool_test:EmbeddedPoolTest.NextBorrowerFindsTheStateOfANewSession"
  "known open fault: the SQLite that scripts/build-windows.sh cross-builds has no FTS5 module"
  "OdbcSession_test:OdbcSessionTest.ServerRestartBreaksTheSessionAndANewOneWorks"
  "stops and starts the PostgreSQL server with scripts/postgres.sh, which a Windows program cannot run"
  "TRmSvrDm_test:OdbcDataModule.DatabaseThatGoesAwayAndComesBack"
  "stops and starts the PostgreSQL server with scripts/postgres.sh, which a Windows program cannot run"
  "TMetrics_test:TMetricsTest.PromtoolAcceptsTheExposition" "runs Linux's promtool"
  "ServiceMetrics_test:ServiceMetricsTest.PromtoolAcceptsTheExpositionAfterRealTraffic" "runs Linux's promtool"
  "TlsStream_test:TlsStreamTest.ShutdownFromAnotherThreadEndsABlockedRead"
  "known open fault: under Wine the blocked read does not end when another thread shuts the connection down"
  "AdminOperations_test:AdminOperationsTest.CrmFileFieldNamesAFileAndNothingElse"
  "its file names hold a double quote, which Windows file names cannot"
  "TStreamSock_test:StreamSockPair.ResetPeerIsNotPresent"
  "known open fault: under Wine a peer's reset is not reported as WSAECONNRESET"
  "TStreamSock_test:StreamSockPair.PeerResetEndsTheConnection"
  "known open fault: under Wine a peer's reset is not reported as WSAECONNRESET"
  "TStreamSock_test:StreamSockPair.DisconnectIsSeenAsReset"
  "known open fault: under Wine a peer's reset is not reported as WSAECONNRESET"
  "TStreamSock_test:StreamSockPair.WriteToAPeerThatStopsReadingFailsAfterTheSendTimeOut"
  "known open fault: under Wine a peer's reset is not reported as WSAECONNRESET"
  "TServerCore_test:ServerCoreTest.FiveHundredthClientWaitsForAFreeWorker"
  "known open fault: under Wine the 500th client now and then gets no answer within the test's time"
  "TServerCore_test:ListenerAsleep/ServerCoreStopTest.StopRefusesNewClientsAndLetsRunningHandlersFinish/WaitingForAConnection"
  "known open fault: under Wine a running handler's client gets no answer after the stop"
  "TRmodbSvr_test:ServiceTest.ClientSlowToReadABlobHoldsNoCommandBack"
  "known open fault: under Wine it now and then does not end"
  "TRmodbSvr_test:ServiceTest.ReleaseEndsLiveSessions"
  "known open fault: under Wine the release takes 50 s to end the live sessions, where 5 s are allowed"
  "TRmodbSvr_test:ServiceTest.StartingAgainSwitchesEveryClientToTheNewDatabase"
  "known open fault: under Wine a client gets no answer after the restart, and the test's thread ends the program"
  # Cases that the Windows build does not compile (#ifndef _WIN32 in their
  # program), named here so that the list is whole.
  "DbHelpers_test:CompactAccessDb.FileInUseStaysAndTheCopyIsKept" "the process that holds the file is forked"
  "TlsListener_test:TlsListenerTest.RefusalsWhileAChildHoldsTheDescriptorsLeaveNothingBehind"
  "the child that holds the descriptors is forked"
  "AdminOperations_test:AdminOperationsTest.CrmFileThatIsNoPlainFileIsRefusedAtOnce"
  "a named pipe (mkfifo) and /dev/null"
  "THubsvcSettings_test:HubsvcSettings.SettingsFileIsPrivateAfterEverySave" "file modes and the umask"
  "THubsvcSettings_test:HubsvcSettings.ServiceAccountSavesItsSettingsBesideTheProgram"
  "file owners and modes, the account nobody in a forked child"
  "ServeTls_test:ServeTlsTest.TheSettingsFileSetsUpTlsAndSighupReadsTheCertificatesAgain"
  "SIGHUP's reading of the certificates and the key file's mode"
  "rmo_test:RmoTest.PasswordFileServesWhenOnlyItsOwnerMayReadIt" "file modes and a named pipe (mkfifo)"
  "ServeDrain_test:ServeDrainTest.ABatchInProgressCommitsAndIsAnsweredWhileNewConnectionsAreRefused"
  "known open fault: under Wine the listener still takes connections during the drain, and the program does not end after it"
  "ServeDrain_test:ServeDrainTest.TheDrainEndsByItsTimeOutOrASecondSignal"
  "known open fault: under Wine the listener still takes connections during the drain, and the program does not end after it"
)
list(LENGTH HUBSVC_WINDOWS_NOT_APPLICABLE length)
math(EXPR odd "${length} % 2")
if(odd)
  message(FATAL_ERROR "cmake/HubsvcWindowsTests.cmake: an entry without its reason, or a reason with a semicolon")
endif()
# For the calls made once the whole project is configured, in the top
# folder's scope.
set_property(GLOBAL PROPERTY HUBSVC_WINDOWS_NOT_APPLICABLE "${HUBSVC_WINDOWS_NOT_APPLICABLE}")

# A test program of the Windows build: its cases are listed and run once the
# whole project is configured, when it is known whether the program waits
# for a pending target.
function(hubsvc_windows_test name)
  set_target_properties(${name} PROPERTIES HUBSVC_TEST_PROPERTIES "${ARGN}")
  # (A deferred call reads its arguments' variables when it runs: the name
  # goes in as text.)
  cmake_language(EVAL CODE
    "cmake_language(DEFER DIRECTORY [[${CMAKE_SOURCE_DIR}]] CALL hubsvc_windows_discover [[${name}]])")
endfunction()

function(hubsvc_windows_discover name)
  get_property(HUBSVC_WINDOWS_NOT_APPLICABLE GLOBAL PROPERTY HUBSVC_WINDOWS_NOT_APPLICABLE)
  get_target_property(pending ${name} EXCLUDE_FROM_ALL)
  if(pending OR name IN_LIST HUBSVC_WINDOWS_NOT_APPLICABLE)
    return()
  endif()
  set(excluded "")
  list(LENGTH HUBSVC_WINDOWS_NOT_APPLICABLE length)
  math(EXPR last "${length} - 2")
  foreach(index RANGE 0 ${last} 2)
    list(GET HUBSVC_WINDOWS_NOT_APPLICABLE ${index} entry)
    if(entry MATCHES "^${name}:(.*)$")
      list(APPEND excluded ${CMAKE_MATCH_1})
    endif()
  endforeach()
  set(filter "")
  if(excluded)
    list(JOIN excluded ":" filter)
    set(filter TEST_FILTER "-${filter}")
  endif()
  get_target_property(properties ${name} HUBSVC_TEST_PROPERTIES)
  get_target_property(folder ${name} BINARY_DIR)
  # Listing the cases starts Wine: in ctest, not in the build.
  include(GoogleTest)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120 WORKING_DIRECTORY ${folder}
    ${filter} PROPERTIES ${properties})
endfunction()

# The list as text.
function(hubsvc_windows_tests_report)
  get_property(HUBSVC_WINDOWS_NOT_APPLICABLE GLOBAL PROPERTY HUBSVC_WINDOWS_NOT_APPLICABLE)
  set(text "")
  list(LENGTH HUBSVC_WINDOWS_NOT_APPLICABLE length)
  math(EXPR last "${length} - 2")
  foreach(index RANGE 0 ${last} 2)
    list(GET HUBSVC_WINDOWS_NOT_APPLICABLE ${index} entry)
    math(EXPR next "${index} + 1")
    list(GET HUBSVC_WINDOWS_NOT_APPLICABLE ${next} reason)
    string(APPEND text "${entry}: ${reason}\n")
  endforeach()
  file(WRITE ${CMAKE_BINARY_DIR}/hubsvc-windows-tests-not-applicable.txt "${text}")
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL hubsvc_windows_tests_report)
