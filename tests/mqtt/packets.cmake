# The MQTT packets: their bytes, the decoder, and a real Mosquitto broker
# (tests/mqtt/test_broker.sh) spoken to over a plain socket.  The packets'
# source is compiled in directly: on Linux the mqtt library is built on
# libmosquitto and needs no packets of its own.
add_executable(mqtt_packets_tests
  ${CMAKE_CURRENT_LIST_DIR}/mqtt_packets_test.cpp
  ${PROJECT_SOURCE_DIR}/mqtt/mqtt_packets.h
  ${PROJECT_SOURCE_DIR}/mqtt/mqtt_packets.cpp
)
target_include_directories(mqtt_packets_tests PRIVATE ${PROJECT_SOURCE_DIR})
target_compile_definitions(mqtt_packets_tests PRIVATE
  BTTHERMO_TEST_BROKER="${CMAKE_CURRENT_LIST_DIR}/test_broker.sh")
target_link_libraries(mqtt_packets_tests PRIVATE GTest::gtest GTest::gtest_main)
gtest_discover_tests(mqtt_packets_tests DISCOVERY_TIMEOUT 30 PROPERTIES TIMEOUT 60)
