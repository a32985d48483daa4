# Python tests: Debian's interpreter with pytest, against the package in the
# build tree. About 30 s in all; python_threads runs alone since it times the
# use of several cores.
set(_ts_py_env
  PYTHONPATH=${CMAKE_CURRENT_BINARY_DIR}
  PYTHONDONTWRITEBYTECODE=1
  TOPOSWEEP_CLI=$<TARGET_FILE:toposweep_cli>
  TOPOSWEEP_DATA_DIR=${PROJECT_SOURCE_DIR}/data
  TOPOSWEEP_BUILD_DIR=${PROJECT_BINARY_DIR}
  TOPOSWEEP_TEST_OUTPUT=${CMAKE_CURRENT_BINARY_DIR}/test-output
  TOPOSWEEP_CMAKE=${CMAKE_COMMAND}
  TOPOSWEEP_PYTHON_INSTALL_DIR=${TOPOSWEEP_PYTHON_INSTALL_DIR})
foreach(name analyze measure regionprops levels formats rules threads dask report install)
  add_test(NAME python_${name}
    COMMAND ${Python_EXECUTABLE} -m pytest -q -p no:cacheprovider
      ${CMAKE_CURRENT_LIST_DIR}/test_${name}.py)
  set_tests_properties(python_${name} PROPERTIES ENVIRONMENT "${_ts_py_env}" TIMEOUT 300)
endforeach()
set_tests_properties(python_threads PROPERTIES RUN_SERIAL TRUE)

# `pip install ./python` into a fresh virtual environment builds the library
# and the module with CMake again: about 15 s on 4 cores.
add_test(NAME python_pip_install
  COMMAND ${Python_EXECUTABLE} -m pytest -q -p no:cacheprovider
    ${CMAKE_CURRENT_LIST_DIR}/test_pip_install.py)
set_tests_properties(python_pip_install PROPERTIES ENVIRONMENT "${_ts_py_env}" TIMEOUT 900)
# The two longest (about 45 s each), started first by ctest -j.
set_tests_properties(python_pip_install python_analyze PROPERTIES COST 100)
