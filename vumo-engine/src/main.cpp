#include "vumo/engine/startup/engine_start.hpp"

int main() { return vumo::engine::startup::run_engine(); }
