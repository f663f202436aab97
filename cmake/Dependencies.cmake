# Third-party libraries, gathered in one interface target.
find_package(Threads REQUIRED)
find_package(Boost 1.74 REQUIRED)
find_package(Eigen3 3.3 REQUIRED NO_MODULE)
find_package(PkgConfig REQUIRED)
pkg_check_modules(PUGIXML REQUIRED IMPORTED_TARGET pugixml)
# FFTW (single precision) and libsoxr stand behind the fft and resample platform layers.
pkg_check_modules(FFTW3F REQUIRED IMPORTED_TARGET fftw3f)
pkg_check_modules(SOXR REQUIRED IMPORTED_TARGET soxr)
# STK's frame buffer and sample-format constants, for the WAV reader.
find_path(VKR_STK_INCLUDE_DIR stk/Stk.h REQUIRED)
find_library(VKR_STK_LIB NAMES stk REQUIRED)

add_library(vkr_deps INTERFACE)
target_link_libraries(vkr_deps INTERFACE
  Boost::boost Eigen3::Eigen PkgConfig::PUGIXML Threads::Threads ${VKR_STK_LIB})
target_include_directories(vkr_deps INTERFACE ${VKR_STK_INCLUDE_DIR})
# Boost.Lockfree and Boost.Graph are header-only where we use them.
target_compile_definitions(vkr_deps INTERFACE BOOST_ALL_NO_LIB)

# The interpreter that has numpy and scipy (Debian's, not the first python3 on PATH).
if(NOT VKR_PYTHON)
  set(_candidates /usr/bin/python3)
  find_program(_path_python python3)
  if(_path_python)
    list(APPEND _candidates ${_path_python})
  endif()
  foreach(_py ${_candidates})
    execute_process(COMMAND ${_py} -c "import numpy, scipy"
      RESULT_VARIABLE _rc OUTPUT_QUIET ERROR_QUIET)
    if(_rc EQUAL 0)
      set(VKR_PYTHON ${_py} CACHE FILEPATH "Python interpreter with numpy and scipy")
      break()
    endif()
  endforeach()
endif()
if(NOT VKR_PYTHON)
  message(FATAL_ERROR "No python3 with numpy and scipy found; run tools/install-deps.sh")
endif()
message(STATUS "Oracle interpreter: ${VKR_PYTHON}")
