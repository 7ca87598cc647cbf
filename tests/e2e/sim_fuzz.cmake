# quenor-sim under 1,000 random writes with its controllers at pace 0 (kube client and kubectl),
# then stopped and started again on the state they left; its address file on every way out.
add_executable(sim_fuzz_test ${CMAKE_CURRENT_LIST_DIR}/sim_fuzz/sim_fuzz_test.cc)
target_link_libraries(sim_fuzz_test PRIVATE quenor_kube GTest::gtest GTest::gtest_main)
add_dependencies(sim_fuzz_test quenor-sim)
add_test(NAME e2e_sim_fuzz COMMAND sim_fuzz_test)
set_tests_properties(e2e_sim_fuzz PROPERTIES LABELS e2e TIMEOUT 300
                     ENVIRONMENT "QUENOR_SIM=$<TARGET_FILE:quenor-sim>")
