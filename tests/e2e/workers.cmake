# `quenor-cluster scale` and `node-pool list|set|delete` against quenor-sim with its controllers:
# counts written and machines converging, pools added, changed and removed on both cluster
# kinds, the capacity warning, every refusal and a conflicting write leaving the object alone.
add_test(NAME e2e_workers
         COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/workers/workers_test.sh
                 $<TARGET_FILE:quenor-cluster> $<TARGET_FILE:quenor-sim>
                 ${CMAKE_SOURCE_DIR}/examples)
set_tests_properties(e2e_workers PROPERTIES LABELS e2e SKIP_RETURN_CODE 77 TIMEOUT 300)
