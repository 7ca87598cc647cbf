# End-to-end tests of quenor-sim with the real kubectl.
add_test(NAME e2e_sim_kubectl
         COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/sim_kubectl.sh $<TARGET_FILE:quenor-sim>)
set_tests_properties(e2e_sim_kubectl PROPERTIES LABELS e2e SKIP_RETURN_CODE 77 TIMEOUT 300)
# What quenor-sim refuses and how it serves both versions, through kubectl.
add_test(NAME e2e_sim_fidelity
         COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/sim_fidelity.sh $<TARGET_FILE:quenor-sim>)
set_tests_properties(e2e_sim_fidelity PROPERTIES LABELS e2e SKIP_RETURN_CODE 77 TIMEOUT 300)
