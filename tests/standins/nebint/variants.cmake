# Where the agent-infrastructure stand-ins land, and the variants that lack one entry point:
# one per group of names (logger, device identity, communication, self-protection, local UI),
# as "<source>:<file name>:<missing name>". Included by the stand-ins and by their tests.
set(NEBINT_STANDIN_DIR ${UC_STANDIN_DIR}/nebint)
set(NEBINT_MISSING_VARIANTS
  "journal.c:journal.so:WritCustomLog"
  "devident.c:devident.so:IsPhysicallMachine"
  "courier.c:libcourier.so:RPCGetTenantID"
  "courier.c:libcourier.so:RPCIsVASPRunning"
  "courier.c:libcourier.so:RPCSetClientCLIOptionStateInProgress")
