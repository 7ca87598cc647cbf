# The SSH communicator and the Linux collector against the simulated nodes of quenor-sim (real
# sandboxes with OpenSSH servers, running the real node scripts). Needs root; skipped otherwise.
quenor_sim_e2e_test(nodes_ssh_test ${CMAKE_CURRENT_LIST_DIR}/nodes/nodes_ssh_test.cc
                    e2e_nodes_ssh DEPS quenor_bundle)
target_include_directories(nodes_ssh_test PRIVATE ${CMAKE_SOURCE_DIR}/tests)
