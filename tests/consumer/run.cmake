# Installs the build in BUILD_DIR into a scratch prefix, then configures,
# builds and runs the consumer project against it.
set(prefix "${WORK_DIR}/prefix")
file(REMOVE_RECURSE "${WORK_DIR}")
function(step)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE log ERROR_VARIABLE log)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "failed (${status}): ${ARGN}\n${log}")
  endif()
endfunction()
step("${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${prefix}")
# No installed file names a path of the machine that built it: the source,
# the build, or a library found there (each dependency is found anew by the
# package's config on the consumer's machine).
file(GLOB_RECURSE installed "${prefix}/lib/cmake/*")
foreach(file ${installed})
  file(READ "${file}" text)
  foreach(path "${BUILD_DIR}" "${PROJECT_ROOT}" ${BUILD_LIBRARIES})
    string(FIND "${text}" "${path}" at)
    if(NOT at EQUAL -1)
      message(FATAL_ERROR "${file} names ${path}, a path of the build machine")
    endif()
  endforeach()
endforeach()
step("${CMAKE_COMMAND}" -S "${SOURCE_DIR}" -B "${WORK_DIR}/build" -G Ninja
  "-DCMAKE_PREFIX_PATH=${prefix}" "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}")
step("${CMAKE_COMMAND}" --build "${WORK_DIR}/build")
step("${WORK_DIR}/build/consumer")
