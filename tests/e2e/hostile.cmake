# The plug-in against hostile API servers on loopback (endless or oversized answers, paging
# without end, answers of the wrong shape, hostile names, exec plug-ins and proxies).
add_executable(hostile_test ${CMAKE_CURRENT_LIST_DIR}/hostile/hostile_test.cc)
target_link_libraries(hostile_test PRIVATE quenor_clusterclient GTest::gtest GTest::gtest_main)
add_dependencies(hostile_test quenor-cluster)
add_test(NAME e2e_hostile COMMAND hostile_test)
set_tests_properties(e2e_hostile PROPERTIES LABELS e2e TIMEOUT 300
                     ENVIRONMENT "QUENOR_CLUSTER=$<TARGET_FILE:quenor-cluster>")
