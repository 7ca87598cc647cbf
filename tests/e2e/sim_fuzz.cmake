# quenor-sim under 1,000 random writes with its controllers at pace 0 (kube client and kubectl),
# then stopped and started again on the state they left; its address file on every way out.
quenor_sim_e2e_test(sim_fuzz_test ${CMAKE_CURRENT_LIST_DIR}/sim_fuzz/sim_fuzz_test.cc e2e_sim_fuzz
                    DEPS quenor_kube)
