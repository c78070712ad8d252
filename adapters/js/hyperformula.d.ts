// Types of zanbok/hyperformula (hyperformula.js).
import type * as HyperFormulaModule from 'hyperformula';
import type { FunctionPluginDefinition, HyperFormula } from 'hyperformula';
import type { FunctionHelp, Zanbok } from './zanbok.js';

/** The message of the #ERROR! that stands for ZANBOK's ERR, the module's own error value. */
export declare const HOST_ERROR_MESSAGE: string;

/** What HyperFormula's module or browser bundle gives that the plugin uses. */
export type HyperFormulaParts = Pick<typeof HyperFormulaModule,
  'FunctionPlugin' | 'FunctionArgumentType' | 'CellError' | 'ErrorType' | 'SimpleRangeValue'>;

export interface ZanbokPlugin {
  /** The function plugin class, for HyperFormula.registerFunctionPlugin. */
  plugin: FunctionPluginDefinition;
  /** Each function's name, as formulas write it, in enGB and enUS. */
  translations: Record<'enGB' | 'enUS', Record<string, string>>;
  /** Each function's help under its formula name: help.ORDEREDMEDIAN.name is 'MEDIAN'. */
  help: Record<string, FunctionHelp>;
}

/** The plugin of the functions of `z` for the HyperFormula given as `hf`. */
export declare function zanbokPlugin(hf: HyperFormulaParts, z: Zanbok): ZanbokPlugin;

/** Registers the functions of `z` with HyperFormula; throws when a name is taken. */
export declare function registerZanbok(hyperFormula: typeof HyperFormula, z: Zanbok, hf?: HyperFormulaParts): ZanbokPlugin;
