// Everything between reading the configuration and serving.
#pragma once

void appInit();
