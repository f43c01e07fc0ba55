# zv_python_test_env(OUT): the environment a pytest run needs for modules
# built here. An instrumented module needs its sanitizer's runtime loaded
# first into the uninstrumented interpreter.
function(zv_python_test_env out)
    set(env PYTHONDONTWRITEBYTECODE=1)
    if(ZV_SANITIZE MATCHES "address")
        execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libasan.so OUTPUT_VARIABLE runtime
                        OUTPUT_STRIP_TRAILING_WHITESPACE)
        # The C++ runtime too: the interpreter has none for the sanitizer's
        # exception interceptor to find.
        execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libstdc++.so OUTPUT_VARIABLE cxx_runtime
                        OUTPUT_STRIP_TRAILING_WHITESPACE)
        list(APPEND env "LD_PRELOAD=${runtime} ${cxx_runtime}" ASAN_OPTIONS=detect_leaks=0)
    elseif(ZV_SANITIZE MATCHES "thread")
        execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libtsan.so OUTPUT_VARIABLE runtime
                        OUTPUT_STRIP_TRAILING_WHITESPACE)
        execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libstdc++.so OUTPUT_VARIABLE cxx_runtime
                        OUTPUT_STRIP_TRAILING_WHITESPACE)
        list(APPEND env "LD_PRELOAD=${runtime} ${cxx_runtime}")
    endif()
    set(${out} ${env} PARENT_SCOPE)
endfunction()
