// One update type of the product (from updtconf.dat) with its selected definition files.
#pragma once

// Placeholder until the formats work lands.
class CLorvexUpdateTypeEx {};
