# Failed writes to standard output and standard error end the command with status 1.
add_test(NAME e2e_output
         COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/output/output_test.sh $<TARGET_FILE:quenor-cluster>)
set_tests_properties(e2e_output PROPERTIES LABELS e2e TIMEOUT 60)
