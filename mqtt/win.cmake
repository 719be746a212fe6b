# The Winsock backend of the mqtt library, included by mqtt/CMakeLists.txt on
# Windows: plain TCP with the packets of mqtt_packets.h.  The system's error
# texts and <windows.h> come from base.
target_sources(mqtt PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/mqtt_packets.h
  ${CMAKE_CURRENT_LIST_DIR}/mqtt_packets.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mqtt_connection_win.cpp
)
target_link_libraries(mqtt PRIVATE base ws2_32)
