#include "vumo/engine/engine_start.hpp"

int main() { return vumo::engine::run_engine(); }
