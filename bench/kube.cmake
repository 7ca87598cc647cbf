# kube_list_bench: lists every Cluster of a server with the Kubernetes client (bench/kube_list.sh).
add_executable(kube_list_bench ${CMAKE_CURRENT_LIST_DIR}/kube_list.cc)
target_link_libraries(kube_list_bench PRIVATE quenor_kube)
