package app;

public class Helper {}
