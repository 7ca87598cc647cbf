# The cluster client against a running quenor-sim: building the client, reads and writes, apply
# of a multi-document manifest, supervisor and CRD detection, cluster deletion, and a wait
# driven to success by status changes made from the test.
quenor_sim_e2e_test(clusterclient_sim_test
                    ${CMAKE_CURRENT_LIST_DIR}/clusterclient/clusterclient_sim_test.cc
                    e2e_clusterclient_sim DEPS quenor_clusterclient)
