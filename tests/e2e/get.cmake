# `quenor-cluster get` against quenor-sim: the seeded clusters in their states, every flag, a
# provider kind the plug-in does not know, a kind the server fails to list, a missing cluster.
add_test(NAME e2e_get
         COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/get/get_test.sh
                 $<TARGET_FILE:quenor-cluster> $<TARGET_FILE:quenor-sim>)
set_tests_properties(e2e_get PROPERTIES LABELS e2e SKIP_RETURN_CODE 77 TIMEOUT 300)
