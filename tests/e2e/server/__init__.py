"""The Corvellan test server: a stateful in-memory server for the end-to-end suites and the demo."""
