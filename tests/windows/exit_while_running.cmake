# Runs `dll_host --exit-while-running` under Wine, and runs it again (three
# runs at most) only when a run failed with the abort of Wine's own
# PulseAudio driver at process exit. Any other failure fails at once.
#
#   cmake -DEMULATOR=<wine> -DPROGRAM=<dll_host.exe> -P exit_while_running.cmake
#
# That abort is Wine's, and nothing of ours runs when it happens. At process
# exit Wine runs winepulse.drv's detach before ours (the driver was loaded
# after us), and that detach disconnects the PulseAudio context without the
# driver's lock, while the threads the exit ended are not all gone yet: Wine
# does not wait for them, and its DirectSound mixer and capture threads and
# the driver's own main-loop and timer threads are often still seen running
# then. Now and then libpulse finds an event freed twice and aborts
# ("Assertion '!e->dead' failed at ../src/pulse/mainloop.c"). Windows has no
# such driver; our detach comes later and leaves DirectSound alone.

set(signature "Assertion '!e->dead' failed at ../src/pulse/mainloop.c")
set(attempts 3)

foreach(attempt RANGE 1 ${attempts})
    execute_process(COMMAND ${EMULATOR} ${PROGRAM} --exit-while-running
                    TIMEOUT 20
                    RESULT_VARIABLE result
                    OUTPUT_VARIABLE output
                    ERROR_VARIABLE output)
    message("${output}")
    if(result EQUAL 0)
        return()
    endif()
    string(FIND "${output}" "exiting with play and capture running" host_reached_exit)
    string(FIND "${output}" "${signature}" wine_aborted)
    if(host_reached_exit EQUAL -1 OR wine_aborted EQUAL -1)
        message(FATAL_ERROR "dll_host --exit-while-running failed (exit status ${result})")
    endif()
    message("run ${attempt} of ${attempts}: Wine's PulseAudio driver aborted in its own exit handler")
endforeach()
message(FATAL_ERROR "Wine's PulseAudio driver aborted at exit in each of ${attempts} runs")
