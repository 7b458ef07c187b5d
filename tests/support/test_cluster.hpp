#pragma once
// The three-node RabbitMQ cluster of the cluster tests (scripts/broker cluster),
// started once for them by CTest in $KAVREL_TEST_CLUSTER_DIR: its addresses, its
// tools, and the ways a node goes away and comes back.
#include <string>
#include <vector>

namespace kavrel_test {

// The AMQP URLs of nodes 1, 2 and 3.
std::vector<std::string> cluster_urls();
// Runs rabbitmqctl against node 1, 2 or 3 and returns its standard output; a failure fails the test.
std::string cluster_ctl(int node, const std::vector<std::string>& args);
// Kills the node's Erlang VM with SIGKILL.
void kill_cluster_node(int node);
// Starts a killed node again, or the application of a node stopped with stop_app,
// and waits until it answers.
void start_cluster_node(int node);
// Deletes the queue if it is there, on whichever node holds it.
void delete_cluster_queue(const std::string& queue);

}  // namespace kavrel_test
