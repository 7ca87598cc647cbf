# The kube client against a running quenor-sim (REST semantics, error kinds, apply, every
# authentication kind, server certificate checks).
quenor_sim_e2e_test(kube_sim_test ${CMAKE_CURRENT_LIST_DIR}/kube/kube_sim_test.cc e2e_kube_sim
                    DEPS quenor_kube)
