# node_download_bench: one node archive over SSH into the output archive (bench/node_download.sh).
add_executable(node_download_bench ${CMAKE_CURRENT_LIST_DIR}/node_download.cc)
target_link_libraries(node_download_bench PRIVATE quenor_bundle)
