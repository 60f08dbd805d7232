# FLINT with its Arb, and GMP: the arithmetic libraries of the engine, found on
# the machine that includes this file (the build's, or a consumer's of the
# installed package) and given as the imported target morvaxin::arithmetic,
# so that no installed file holds a path of the machine that built it.
if(TARGET morvaxin::arithmetic)
  return()
endif()
find_path(FLINT_INCLUDE_DIR flint/fmpq.h)
find_path(ARB_INCLUDE_DIR arb.h PATH_SUFFIXES flint)
find_library(FLINT_LIBRARY flint)
find_library(ARB_LIBRARY NAMES flint-arb arb)
find_library(GMP_LIBRARY gmp)
foreach(found FLINT_INCLUDE_DIR ARB_INCLUDE_DIR FLINT_LIBRARY ARB_LIBRARY GMP_LIBRARY)
  if(NOT ${found})
    set(morvaxin_arithmetic_missing "${morvaxin_arithmetic_missing} ${found}")
  endif()
endforeach()
if(morvaxin_arithmetic_missing)
  set(message "morvaxin needs FLINT (with Arb) and GMP; not found:${morvaxin_arithmetic_missing} (on Debian: apt install libflint-dev libflint-arb-dev libgmp-dev)")
  if(CMAKE_FIND_PACKAGE_NAME)
    # Inside find_package(morvaxin): the package is not found, and says why.
    set(${CMAKE_FIND_PACKAGE_NAME}_FOUND FALSE)
    set(${CMAKE_FIND_PACKAGE_NAME}_NOT_FOUND_MESSAGE "${message}")
    return()
  endif()
  message(FATAL_ERROR "${message}")
endif()
add_library(morvaxin::arithmetic INTERFACE IMPORTED)
set_target_properties(morvaxin::arithmetic PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES "${FLINT_INCLUDE_DIR};${ARB_INCLUDE_DIR}"
  INTERFACE_LINK_LIBRARIES "${ARB_LIBRARY};${FLINT_LIBRARY};${GMP_LIBRARY}")
