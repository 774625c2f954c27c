# Configures and builds the benchmark again in its own tree with one sanitizer switch set,
# for the sanitized runs; incremental after the first time.
#   cmake -DSOURCE=dir -DBINARY=dir -DGENERATOR=name -DCOMPILER=c++ -DSANITIZE=list -DWERROR=ON|OFF -P sanitized_build.cmake
execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${BINARY} -G ${GENERATOR}
                        -DCMAKE_CXX_COMPILER=${COMPILER} -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDUNMERE_TESTS=OFF
                        -DDUNMERE_SANITIZE=${SANITIZE} -DDUNMERE_WERROR=${WERROR}
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "configuring the ${SANITIZE} build in ${BINARY} failed")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BINARY} --target dunmere-drives RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "building the ${SANITIZE} build in ${BINARY} failed")
endif()
