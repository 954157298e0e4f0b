// How much the run tells about its work: set by the connection's opening.
#pragma once

bool verbose();    // --verbose or --debug
bool debugging();  // --debug
