"""The package's version, which setup.py reads too."""
__version__ = "1.1.0"
