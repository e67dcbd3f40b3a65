# The model of the monitor that the end-to-end tests and the reception fuzz
# target judge the program against. Included by both; defines the library
# once. It needs nothing but the standard library.
if(NOT TARGET nmeawatch_monitor_model)
  add_library(nmeawatch_monitor_model STATIC ${CMAKE_CURRENT_LIST_DIR}/monitor_model.cpp)
  target_include_directories(nmeawatch_monitor_model PUBLIC ${CMAKE_CURRENT_LIST_DIR}/..)
endif()
