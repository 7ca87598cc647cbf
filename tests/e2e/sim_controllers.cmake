# quenor-sim's controllers end to end: the seeded demo clusters' status words as the plug-in
# lists them, and a cluster's life driven with kubectl alone.
add_test(NAME e2e_sim_demo_status
         COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/sim_controllers.sh status
                 $<TARGET_FILE:quenor-sim> $<TARGET_FILE:quenor-cluster>)
set_tests_properties(e2e_sim_demo_status PROPERTIES LABELS e2e TIMEOUT 300)
add_test(NAME e2e_sim_controllers_kubectl
         COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/sim_controllers.sh kubectl
                 $<TARGET_FILE:quenor-sim> ${CMAKE_SOURCE_DIR}/examples)
set_tests_properties(e2e_sim_controllers_kubectl PROPERTIES LABELS e2e SKIP_RETURN_CODE 77
                     TIMEOUT 600)
