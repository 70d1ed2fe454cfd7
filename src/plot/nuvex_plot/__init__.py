"""nuvex-plot: the pictures of Nuvex's population and site tables."""
