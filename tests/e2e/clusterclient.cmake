# The cluster client against a running quenor-sim: building the client, reads and writes, apply
# of a multi-document manifest, supervisor and CRD detection, cluster deletion, and a wait
# driven to success by status changes made from the test.
add_executable(clusterclient_sim_test ${CMAKE_CURRENT_LIST_DIR}/clusterclient/clusterclient_sim_test.cc)
target_link_libraries(clusterclient_sim_test PRIVATE quenor_clusterclient GTest::gtest GTest::gtest_main)
add_dependencies(clusterclient_sim_test quenor-sim)
add_test(NAME e2e_clusterclient_sim COMMAND clusterclient_sim_test)
set_tests_properties(e2e_clusterclient_sim PROPERTIES LABELS e2e TIMEOUT 300
                     ENVIRONMENT "QUENOR_SIM=$<TARGET_FILE:quenor-sim>")
