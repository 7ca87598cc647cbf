# `quenor-cluster kubeconfig get` and `register-quenora-jwt-authenticator` against quenor-sim:
# entries read back with kubectl, the default kubeconfig kept whole, the authenticator on the
# workload cluster, and the refusals.
add_test(NAME e2e_access
         COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/access/access_test.sh
                 $<TARGET_FILE:quenor-cluster> $<TARGET_FILE:quenor-sim>)
set_tests_properties(e2e_access PROPERTIES LABELS e2e SKIP_RETURN_CODE 77 TIMEOUT 300)
