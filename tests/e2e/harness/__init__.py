"""Helpers of the end-to-end tests: display session, stand-in service, X windows, processes."""
