# The kube client against a running quenor-sim (REST semantics, error kinds, apply, every
# authentication kind, server certificate checks).
add_executable(kube_sim_test ${CMAKE_CURRENT_LIST_DIR}/kube/kube_sim_test.cc)
target_link_libraries(kube_sim_test PRIVATE quenor_kube GTest::gtest GTest::gtest_main)
add_dependencies(kube_sim_test quenor-sim)
add_test(NAME e2e_kube_sim COMMAND kube_sim_test)
set_tests_properties(e2e_kube_sim PROPERTIES LABELS e2e TIMEOUT 300
                     ENVIRONMENT "QUENOR_SIM=$<TARGET_FILE:quenor-sim>")
