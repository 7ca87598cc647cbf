# Node discovery and the temporary account against a running quenor-sim with its management
# server (sessions, single sign-on, roles, permissions, guest-operation checks, faults).
quenor_sim_e2e_test(bundle_sim_test ${CMAKE_CURRENT_LIST_DIR}/bundle/bundle_sim_test.cc
                    e2e_bundle_sim DEPS quenor_bundle)
